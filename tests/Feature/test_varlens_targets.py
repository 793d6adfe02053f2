"""The variable-analysis report checks its 0/1 target itself: a variable that cannot be binned (a constant) leaves
no gains table to find a stray target value, and the report must not come back empty in its place."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Feature import Varlens as vl


@pytest.mark.parametrize("stray", [2, -1])
def test_a_target_other_than_0_and_1_is_refused_even_when_no_variable_is_binned(stray, tmp_path):
    n = 60
    d = pd.DataFrame({"c": np.ones(n), "bad": np.where(np.arange(n) % 3 == 0, stray, 0)})
    insights = vl.VarExtractionInsights(d, "bad", str(tmp_path), tree_binning=False)
    with pytest.raises(ValueError, match="^target column 'bad' holds values other than 0 and 1: it must hold 1 for a "
                                         "bad and 0 for a good$"):
        insights.get_var_analysis_report(d, ["c"])
