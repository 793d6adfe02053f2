"""Velmora: a credit-risk modelling toolkit.

Binning, weight of evidence and information value, gains tables, KS/AUC/PSI
evaluation, model helpers, sampling, reject inference, charts and reports over
pandas data frames. Every module is a compiled extension module; import them by
path, for example ``from Velmora.Core import Cutwright``.
"""

__version__ = "0.1.0"
