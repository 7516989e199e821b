"""The muon-site prediction run: structure and potential grid in, ranked sites and files out."""
