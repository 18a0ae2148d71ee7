"""Minimal stand-in for the outside event-bus package: topics (``orlet``),
event hooks (``nimbel``) and the engines (``buscore``)."""
import logging

LOGGER = logging.getLogger("pulvane")
