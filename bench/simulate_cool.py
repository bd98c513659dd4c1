"""Simulated Hi-C maps as .cool files, for the genome benchmark.

Each chromosome is cut into domains of random sizes; the expected count of a
pixel falls with the distance d = j - i as (d + 1)^-1, and is `enrichment`
times higher inside a domain. Counts are Poisson. Only pixels with d < band
are written (the rest of a real map is mostly zeros at this distance decay),
so a file of 25,000 bins stays small. A few empty stretches (no contacts at
all) stand in for unmappable regions. The true domains are written next to
the file as <out>.truth.bed.

  /usr/bin/python3 bench/simulate_cool.py OUT.cool --bins 25000
  /usr/bin/python3 bench/simulate_cool.py OUT.cool --genome 23 --resolution 100000

--genome N makes N chromosomes with the lengths of the human ones (chr1 to
chr22, then chrX), cut into bins of --resolution bp.
"""

import argparse

import cooler
import numpy as np
import pandas as pd

# Lengths of human chromosomes 1-22 and X, in Mb (GRCh38, rounded).
HUMAN_MB = [248.96, 242.19, 198.30, 190.21, 181.54, 170.81, 159.35, 145.14, 138.39,
            133.80, 135.09, 133.28, 114.36, 107.04, 101.99, 90.34, 83.26, 80.37,
            58.62, 64.44, 46.71, 50.82, 156.04]


def domains_of(n, rng, low, high):
    """Domain boundaries (0-based starts and ends) covering 0..n."""
    edges = [0]
    while edges[-1] < n:
        edges.append(min(n, edges[-1] + int(rng.integers(low, high + 1))))
    return np.array(edges)


def chromosome_pixels(n, band, rng, depth, enrichment, low, high, gaps):
    edges = domains_of(n, rng, low, high)
    label = np.repeat(np.arange(len(edges) - 1), np.diff(edges))
    empty = np.zeros(n, dtype=bool)
    for _ in range(gaps):
        width = int(rng.integers(5, 30))
        start = int(rng.integers(0, max(1, n - width)))
        empty[start:start + width] = True
    chunks = []
    for d in range(min(band, n)):
        i = np.arange(n - d)
        j = i + d
        mu = depth / (d + 1.0) * np.where(label[i] == label[j], enrichment, 1.0)
        mu[empty[i] | empty[j]] = 0.0
        c = rng.poisson(mu)
        keep = c > 0
        chunks.append((i[keep], j[keep], c[keep]))
    b1 = np.concatenate([c[0] for c in chunks])
    b2 = np.concatenate([c[1] for c in chunks])
    counts = np.concatenate([c[2] for c in chunks])
    order = np.lexsort((b2, b1))
    return b1[order], b2[order], counts[order], edges


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--bins", type=int, default=25000, help="bins of the one chromosome")
    ap.add_argument("--genome", type=int, default=0, help="simulate this many chromosomes instead")
    ap.add_argument("--resolution", type=int, default=10000, help="bin size, bp")
    ap.add_argument("--band", type=int, default=200, help="pixels with j - i < band are simulated")
    ap.add_argument("--depth", type=float, default=40.0, help="expected count next to the diagonal")
    ap.add_argument("--enrichment", type=float, default=3.0, help="within-domain fold enrichment")
    ap.add_argument("--domain-min", type=int, default=10)
    ap.add_argument("--domain-max", type=int, default=80)
    ap.add_argument("--gaps", type=int, default=3, help="empty stretches per chromosome")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()

    rng = np.random.default_rng(a.seed)
    if a.genome:
        names = ["chr%d" % (k + 1) for k in range(min(a.genome, 22))] + (["chrX"] if a.genome > 22 else [])
        lengths = HUMAN_MB[:min(a.genome, 22)] + ([HUMAN_MB[22]] if a.genome > 22 else [])
        bp = [int(mb * 1e6) for mb in lengths]
    else:
        names, bp = ["chr1"], [a.bins * a.resolution]
    sizes = [-(-length // a.resolution) for length in bp]

    bins = []
    for name, n, length in zip(names, sizes, bp):
        start = np.arange(n, dtype=np.int64) * a.resolution
        end = np.minimum(start + a.resolution, length)  # the last bin stops at the chromosome's end
        bins.append(pd.DataFrame({"chrom": name, "start": start, "end": end}))
    bins = pd.concat(bins, ignore_index=True)

    truth, total = [], [0]

    def pixels():
        # one chromosome at a time, so that a whole genome at 10 kb is never
        # in memory at once
        offset = 0
        for name, n, length in zip(names, sizes, bp):
            b1, b2, counts, edges = chromosome_pixels(n, a.band, rng, a.depth, a.enrichment,
                                                      a.domain_min, a.domain_max, a.gaps)
            truth.append(pd.DataFrame({"chrom": name, "start": edges[:-1] * a.resolution,
                                       "end": np.minimum(edges[1:] * a.resolution, length)}))
            total[0] += len(counts)
            yield pd.DataFrame({"bin1_id": b1 + offset, "bin2_id": b2 + offset, "count": counts})
            offset += n

    cooler.create_cooler(a.out, bins, pixels(), ordered=True, dtypes={"count": np.int32})
    pd.concat(truth).to_csv(a.out + ".truth.bed", sep="\t", header=False, index=False)
    print("%s: %d chromosomes, %d bins, %d pixels" % (a.out, len(names), len(bins), total[0]))


if __name__ == "__main__":
    main()
