"""Velmora.Model sub-package."""
