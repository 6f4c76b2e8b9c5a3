from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest


def run(code: str) -> str:
    """Runs `code` in a fresh interpreter, so the logger module is imported for the first time."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True
    )
    return result.stdout


def test_first_import_configures_stdout_handler() -> None:
    out = run("""
        import logging, sys
        from vemra.core.logger import logger, setup_logger
        h = logger.handlers
        print(logger.name, len(h), h[0].stream is sys.stdout, logger.level, logger.propagate)
        print(h[0].formatter._fmt, h[0].formatter.datefmt)
        assert setup_logger() is logger and len(logger.handlers) == 1
        logger.debug("dropped")
        logger.info("kept %s", 1)
    """)
    lines = out.splitlines()
    assert lines[0] == "vemra 1 True 20 False"
    assert lines[1] == "%(asctime)s - %(name)s - %(levelname)s - %(message)s %Y-%m-%dT%H:%M:%SZ"
    assert len(lines) == 3
    assert lines[2].endswith("Z - vemra - INFO - kept 1")
    assert "dropped" not in out


def test_times_are_utc() -> None:
    out = run("""
        import logging, time
        from vemra.core.logger import logger
        record = logging.LogRecord("vemra", 20, "", 0, "m", None, None)
        record.created = 0.0
        print(logger.handlers[0].formatter.format(record))
    """)
    assert out.strip() == "1970-01-01T00:00:00Z - vemra - INFO - m"


@pytest.mark.parametrize("level", ["ERROR", "DEBUG", "INFO"])
def test_a_level_set_before_the_first_import_is_kept(level: str) -> None:
    # The user's level stays; the handler and the propagation are set up as always.
    out = run(f"""
        import logging, sys
        logging.getLogger("vemra").setLevel(logging.{level})
        from vemra.core.logger import logger
        print(logging.getLevelName(logger.level), len(logger.handlers), logger.propagate)
        print(logger.handlers[0].stream is sys.stdout)
        logger.info("info line")
        logger.error("error line")
    """)
    lines = out.splitlines()
    assert lines[:2] == [f"{level} 1 False", "True"]
    written = [line.rsplit(" - ", 1)[1] for line in lines[2:]]
    assert written == (["error line"] if level == "ERROR" else ["info line", "error line"])


def test_root_handler_leaves_logger_unconfigured() -> None:
    out = run("""
        import logging
        logging.basicConfig()
        from vemra.core.logger import logger
        print(len(logger.handlers), logger.level, logger.propagate)
    """)
    assert out.strip() == "0 0 True"


def test_child_and_preconfigured_loggers_are_left_alone() -> None:
    out = run("""
        import logging
        from vemra.core.logger import setup_logger
        child = setup_logger("vemra.child")
        print(len(child.handlers), child.propagate)
        own = logging.getLogger("other")
        marker = logging.NullHandler()
        own.addHandler(marker)
        own.propagate = False
        logging.getLogger().addHandler(logging.NullHandler())
        again = setup_logger("other")
        print(again is own, again.handlers == [marker], again.level)
    """)
    assert out.splitlines() == ["0 True", "True True 0"]


@pytest.mark.compiled
def test_name_must_be_text() -> None:
    from vemra.core.logger import setup_logger

    with pytest.raises(TypeError, match="^str object expected; got None$"):
        setup_logger(None)  # type: ignore[arg-type]
