# The options of the command line and the arguments of segment_file() they
# set: what cli.R parses and what the messages name (R/messages.R writes an
# argument as its option when the command line runs).
cli_valued <- c(format = "format", chrom = "chrom", region = "region", resolution = "resolution",
                normalization = "normalization", model = "model", band = "band",
                "max-size" = "max_size", "min-size" = "min_size", k = "k", penalty = "penalty",
                transform = "transform", "max-memory" = "max_memory", stability = "stability",
                score = "score", prefix = "prefix",
                "out-dir" = "out_dir", workers = "workers", bins = "bins", levels = "levels")
cli_flags <- c(quiet = "quiet", "trust-rds" = "trust_rds", help = "help")
# --plot, --plot triangle: a flag with an optional value
cli_optional <- c(plot = "plot")
