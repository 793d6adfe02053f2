"""Velmora.WOE sub-package."""
