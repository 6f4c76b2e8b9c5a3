"""Pure-code reading of PO and POT files."""
