from __future__ import annotations

import vemra._travex as travex


def test_backend_version() -> None:
    assert travex.backend_version() == "0.5.3"
    assert travex.backend_version.__text_signature__ == "()"
    assert travex.backend_version.__module__ == "vemra._travex"
    assert "backend_version" in travex.__all__
