"""The subcommands of `tarvik`, one module each."""
