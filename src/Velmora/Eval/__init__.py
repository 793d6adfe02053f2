"""Velmora.Eval sub-package."""
