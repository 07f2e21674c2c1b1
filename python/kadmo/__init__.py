"""kadmo: columnar market-bar frames with a built-in technical-indicator engine.

The extension module ``kadmo_rs`` holds the whole public API; this package
re-exports it and is the home of integrations written in plain Python.
"""

import kadmo_rs as _rs
from kadmo_rs import *  # noqa: F401,F403
from kadmo_rs import __version__  # noqa: F401

__all__ = [name for name in dir(_rs) if not name.startswith("_")]
__doc__ = _rs.__doc__ or __doc__


def __getattr__(name: str) -> object:
    # Private helpers of the extension stay reachable as kadmo.<name>.
    return getattr(_rs, name)
