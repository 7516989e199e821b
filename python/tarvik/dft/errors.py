"""The one error type of the DFT step, so a batch can record it as a crystal's failure."""


class DFTError(RuntimeError):
    """The DFT step could not produce its cube files; the message says why and what to do."""
