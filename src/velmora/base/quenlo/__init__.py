import logging

LOGGER = logging.getLogger("velmora.base.quenlo")
