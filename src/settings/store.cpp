// The export-folder store.
