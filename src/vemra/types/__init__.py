"""Public types of the package; the inline-content model lives in `vemra.types.content`."""
