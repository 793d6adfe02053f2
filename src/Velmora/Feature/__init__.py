"""Velmora.Feature sub-package."""
