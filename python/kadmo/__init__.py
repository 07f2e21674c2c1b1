"""kadmo: columnar market-bar frames with a built-in technical-indicator engine.

The extension module kadmo_rs does the work; this package re-exports it and
holds the plain-Python pieces (plotting, the directive reference generator).
"""

from kadmo_rs import *  # noqa: F401,F403
from kadmo_rs import __version__  # noqa: F401
