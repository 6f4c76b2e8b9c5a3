"""Readers of the package, one subpackage per input format, and the helpers they share."""
