"""Velmora.Core sub-package."""
