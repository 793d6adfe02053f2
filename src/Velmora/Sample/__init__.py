"""Velmora.Sample sub-package."""
