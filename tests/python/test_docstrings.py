"""Every public class, method, property and function carries a docstring that
says what it does over several lines and shows an example, and the examples
run and print what they claim."""

import doctest

import pytest

import kadmo_rs as kd

def public_objects():
    """(qualified name, object, kind) of every public class, method, property and function."""
    for name in dir(kd):
        if name.startswith("_"):
            continue
        obj = getattr(kd, name)
        if isinstance(obj, type):
            yield name, obj, "class"
            if issubclass(obj, BaseException):
                continue
            for m, raw in vars(obj).items():
                if m.startswith("_"):
                    continue
                if isinstance(raw, property):
                    yield f"{name}.{m}", raw, "property"
                elif callable(getattr(obj, m)) and not isinstance(getattr(obj, m), obj):
                    yield f"{name}.{m}", getattr(obj, m), "method"
        elif callable(obj):
            yield name, obj, "function"


def doc_body(qual, obj, kind):
    """The docstring without the signature line nanobind puts first."""
    doc = obj.__doc__ or ""
    if kind in ("method", "function"):
        short = qual.rsplit(".", 1)[-1]
        first, _, rest = doc.partition("\n")
        assert first.startswith(short + "("), f"{qual}: no signature line: {first!r}"
        return rest.strip()
    return doc.strip()


def test_public_surface_is_found():
    names = {q for q, _, _ in public_objects()}
    assert {"DataFrame", "DataFrame.append", "DataFrame.columns", "Series.quantile", "Series.abs", "Row.to_dict",
            "Timestamp.strftime", "TimeFrame.unify", "Universe.from_long", "read_csv", "to_datetime",
            "DataFrameLoc", "DirectiveError"} <= names


def test_every_public_object_documents_itself_with_an_example():
    missing = []
    for qual, obj, kind in public_objects():
        body = doc_body(qual, obj, kind)
        lines = [line for line in body.splitlines() if line.strip()]
        if len(lines) < 3 or not any(line.lstrip().startswith(">>> ") for line in lines):
            missing.append(qual)
    assert missing == []


def test_help_of_the_frame_shows_its_methods_and_examples():
    text = pydoc_text(kd.DataFrame)
    assert "DataFrame(data, time_frame=None, cumulators=None)" in text
    for part in ("append(self, other", "Raises TypeError", ">>> df.append("):
        assert part in text


def pydoc_text(obj):
    import pydoc

    return pydoc.render_doc(obj, renderer=pydoc.plaintext)


def test_docstring_examples_run(tmp_path, monkeypatch):
    pytest.importorskip("pandas")
    pytest.importorskip("pyarrow")
    monkeypatch.chdir(tmp_path)
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    ran, report = 0, []
    for qual, obj, _ in public_objects():
        doc = obj.__doc__ or ""
        if ">>>" not in doc:
            continue
        test = parser.get_doctest(doc, {"kd": kd}, qual, None, 0)
        result = runner.run(test, out=report.append)
        ran += result.attempted
    assert runner.summarize(verbose=False).failed == 0, "".join(report)
    assert ran > 150
