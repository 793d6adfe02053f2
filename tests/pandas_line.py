"""Which pandas line the suite runs on, and what the tests expect to differ there."""
import pandas as pd

PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3

# pandas' future.no_silent_downcasting and mode.chained_assignment after a module has loaded,
# as printed. pandas 3 deprecates both (it never downcasts silently and has none of the
# warnings the second one silenced), so there they keep their defaults and loading sets nothing.
OPTIONS_AFTER_LOADING = ["False", "warn"] if PANDAS_3 else ["True", "None"]
