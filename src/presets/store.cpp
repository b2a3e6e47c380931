// The preset store.
