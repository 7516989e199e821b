"""The batch's parameter file (TOML): DFT template, prediction settings and the cluster.

    [dft]                 # any DFTSettings field; pseudo_dir is a folder or a list of folders
    kspacing = 0.3
    pseudo_dir = "~/pseudo"
    [dft.pseudopotentials]
    Mn = "Mn.pbe-spn-kjpaw_psl.0.3.1.UPF"

    [predict]             # any setting of the single run, as in `tarvik predict`
    temperature = 300

    [fields]              # present: the fields step on every crystal (nuclear widths, muspinsim inputs)
    simulate = false      # any option of `tarvik fields` that holds for every crystal

    [cluster]
    kind = "local"        # "local", "scheduler" (address = "tcp://host:8786"), "slurm" or "pbs"
    workers = 2           # local: worker processes; slurm/pbs: jobs
    mpi_ranks = 1         # MPI processes of one crystal's pw.x and pp.x
    [cluster.jobqueue]    # passed to dask_jobqueue.SLURMCluster / PBSCluster
    queue = "short"
    cores = 32
    memory = "64GB"
    walltime = "02:00:00"

Relative folders are read from the parameter file's folder.
"""

from __future__ import annotations

import dataclasses
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

from tarvik.dft.settings import DFTSettings

CLUSTER_KINDS = ("local", "scheduler", "slurm", "pbs")


@dataclass
class ClusterParams:
    kind: str = "local"
    workers: int | None = None  # None: as many as cores allow
    mpi_ranks: int | None = None  # None: the cores left to each worker
    address: str | None = None
    jobqueue: dict = field(default_factory=dict)

    def __post_init__(self):
        if self.kind not in CLUSTER_KINDS:
            raise ValueError(f"cluster kind {self.kind!r} is not one of {', '.join(CLUSTER_KINDS)}")
        if self.kind == "scheduler" and not self.address:
            raise ValueError("cluster kind 'scheduler' needs an address, e.g. address = \"tcp://host:8786\"")
        for name in ("workers", "mpi_ranks"):
            value = getattr(self, name)
            if value is not None and (isinstance(value, bool) or not isinstance(value, int) or value < 1):
                raise ValueError(f"cluster {name} must be a whole number of at least 1, got {value!r}")


@dataclass
class BatchParams:
    dft: DFTSettings = field(default_factory=DFTSettings)
    predict: dict = field(default_factory=dict)
    fields: dict | None = None  # None: no fields step; else the options of tarvik.fields.step.FieldOptions
    cluster: ClusterParams = field(default_factory=ClusterParams)


def read_params(path: Path | None) -> BatchParams:
    if path is None:
        return BatchParams()
    path = Path(path)
    try:
        document = tomllib.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise FileNotFoundError(f"parameter file not found: {path}") from None
    except tomllib.TOMLDecodeError as exc:
        raise ValueError(f"{path}: not a TOML file: {exc}") from None
    unknown = set(document) - {"dft", "predict", "fields", "cluster"}
    if unknown:
        raise ValueError(f"{path}: unknown table(s) {', '.join(sorted(unknown))}; known: dft, predict, fields, cluster")
    dft = dict(document.get("dft", {}))
    folders = dft.pop("pseudo_dir", [])
    dft["pseudo_dirs"] = [path.parent / Path(f).expanduser() for f in ([folders] if isinstance(folders, str) else folders)]
    return BatchParams(
        dft=_build(DFTSettings, dft, f"{path} [dft]"),
        predict=predict_settings(document.get("predict", {}), path),
        fields=field_options(document["fields"], path) if "fields" in document else None,
        cluster=_build(ClusterParams, document.get("cluster", {}), f"{path} [cluster]"),
    )


def predict_settings(values: dict, path: Path) -> dict:
    """The single run's settings, checked by name and type as `tarvik predict --config` checks them."""
    from tarvik.predict.parameter_file import coerce
    from tarvik.predict.settings import SETTINGS

    per_crystal = {"structure", "grid", "output"}
    settings = {}
    for key, value in values.items():
        name = key.replace("-", "_")
        if name in per_crystal or name not in SETTINGS:
            known = ", ".join(n for n in SETTINGS if n not in per_crystal)
            raise ValueError(f"{path} [predict]: {key!r} is not a setting a batch takes; known: {known}")
        settings[name] = coerce(name, value, path.parent)
    return settings


def field_options(values: dict, path: Path) -> dict:
    """Checked by name against the fields step's options; a direction is a list in TOML, a tuple there."""
    from tarvik.fields.step import FieldOptions

    _build(FieldOptions, values, f"{path} [fields]")
    return {k: tuple(v) if isinstance(v, list) else v for k, v in values.items()}


def _build(kind, values: dict, where: str):
    known = {f.name for f in dataclasses.fields(kind)}
    unknown = set(values) - known
    if unknown:
        raise ValueError(f"{where}: unknown key(s) {', '.join(sorted(unknown))}; known: {', '.join(sorted(known))}")
    return kind(**values)
