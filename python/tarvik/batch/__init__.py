"""Many crystals at once on a Dask cluster: structure files in, one table of sites out."""
