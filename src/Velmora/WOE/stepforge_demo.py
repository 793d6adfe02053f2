"""Demonstration run of the monotone WOE binner: ``python -m Velmora.WOE.stepforge_demo``."""
import logging

from Velmora.WOE import Stepforge

if __name__ == "__main__":
    logging.basicConfig(level=logging.INFO, format="%(message)s")
    Stepforge._run_demo(globals())
