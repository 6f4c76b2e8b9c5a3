"""Writers of the package, one module per output format."""
