"""Helpers of the build (setup.py); not part of the package."""
