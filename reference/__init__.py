"""Plain numpy/Python implementations of what the extension modules compute,
written from the algorithm descriptions.  The tests hold the modules against
them bit for bit and the bench scripts time the modules against them."""
