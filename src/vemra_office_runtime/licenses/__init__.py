"""Licences of what the worker runtime ships; no code."""
