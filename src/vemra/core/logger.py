"""The package logger "vemra", set up once on standard output."""

from __future__ import annotations

import logging
import sys
import time

_FORMAT = "%(asctime)s - %(name)s - %(levelname)s - %(message)s"
_DATE_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def setup_logger(name: str = "vemra") -> logging.Logger:
    """The named logger, given a UTC stdout handler unless a handler is already in reach, and
    level INFO unless a level was set on it."""
    log = logging.getLogger(name)
    has_handlers: bool = log.hasHandlers()
    if has_handlers:
        return log
    handler = logging.StreamHandler(sys.stdout)
    formatter = logging.Formatter(fmt=_FORMAT, datefmt=_DATE_FORMAT)
    # The "Z" of the date format promises UTC.
    formatter.converter = time.gmtime
    handler.setFormatter(formatter)
    log.addHandler(handler)
    # A level the user gave the logger before the package first logged stays.
    if log.level == logging.NOTSET:
        log.setLevel(20)
    log.propagate = False
    return log


logger: logging.Logger = setup_logger()
