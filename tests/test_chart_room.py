"""The layout rule every chart ends with: on crowded data (names without spaces, codes joined by "_", multi-word
names of about 50 characters, 14 categories, six long group names, WOE of +-11) no text, legend or table of a
drawn chart covers another by 5% or more of the smaller one, and no table or legend covers another axes."""
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Trendcanvas as tc
from Velmora.WOE import barsketch as bs
from chart_checks import shown  # noqa: F401
from chart_room_checks import covered

CODES = ["A01_existing_checking_account_status_code", "A02_duration_in_month_of_the_credit_line",
         "信用卡历史逾期次数最近十二个月内的最大值统计", "A05_credit_amount_requested_by_the_applicant",
         "储蓄账户或债券余额区间（含定期存款与理财产品）", "A07_present_employment_since_in_years_banded"]
WORDY = [f"purpose {i:02d} of the applicant told in a great many words" for i in range(12)]
CATEGORIES = [f"category {i:02d} with a rather long descriptive name" for i in range(14)]
GROUPS = [f"2024-0{i + 1} 渠道{i}（线上/线下合作）" for i in range(6)]
NAMES = {"codes": CODES, "wordy": WORDY, "categories": CATEGORIES}


def woe_rows(labels, scale=1.0):
    """One variable's bins, WOE from -11 to 11 (times `scale`)."""
    k = len(labels)
    n = np.linspace(80, 300, k)
    woe = np.linspace(-11, 11, k) * scale
    bad = np.clip(0.3 + 0.03 * woe, 0.001, 0.999)
    return pd.DataFrame({"VAR": "x", "BIN_NUM": np.arange(1, k + 1), "BIN_RANGE": labels, "N": n, "N_BAD": n * bad,
                         "AVG_BAD": bad, "LIFT": 1.0, "WOE": woe, "IV": 0.01})


def grouped(labels):
    return pd.concat([woe_rows(labels, 1 - 0.1 * i).assign(g=g) for i, g in enumerate(GROUPS)])


def barsketch_rows(frame):
    """The same table under barsketch's column names."""
    out = frame.rename(columns={"VAR": "Var_Name", "BIN_NUM": "Bin_No", "BIN_RANGE": "Bin_Value", "N": "n",
                                "N_BAD": "n1", "AVG_BAD": "tr", "LIFT": "lift", "WOE": "woe", "IV": "iv",
                                "g": "Group_Name"})
    total = out.groupby("Group_Name")["n"].transform("sum") if "Group_Name" in out else out["n"].sum()
    return out.assign(p=out["n"] / total)


def draw(kind, names):
    labels = NAMES[names]
    if kind == "Trendcanvas.plot_woe":
        tc.plot_woe(woe_rows(labels))
    elif kind == "Trendcanvas.plot_woe_group":
        tc.plot_woe_group(grouped(labels), "g")
    elif kind == "barsketch.plot_woe":
        bs.plot_woe(barsketch_rows(woe_rows(labels)))
    else:
        bs.plot_woe_group(barsketch_rows(grouped(labels)))


@pytest.mark.parametrize("names", ["codes", "wordy", "categories"])
@pytest.mark.parametrize("kind", ["Trendcanvas.plot_woe", "Trendcanvas.plot_woe_group", "barsketch.plot_woe",
                                  "barsketch.plot_woe_group"])
def test_crowded_woe_charts_give_everything_room(kind, names, shown):  # noqa: F811
    draw(kind, names)
    fig = shown[0]["fig"]
    assert covered(fig) == []
    # every bin is named whole in the side table, where a tick label may be cut short
    table = next(ax for ax in fig.axes if ax.tables).tables[0]
    rows = [c.get_text().get_text() for (r, col), c in sorted(table.get_celld().items()) if col == -1 and r > 0]
    assert ["".join(r.split()) for r in rows[:len(NAMES[names])]] == ["".join(n.split()) for n in NAMES[names]]
