"""The reader of JSON i18n files: single-locale, with one target file per locale, or one
multilingual file keyed by locale."""
