"""TMX reading, and the XML helpers every XML reader of the package shares."""
