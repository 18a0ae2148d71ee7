import logging

LOGGER = logging.getLogger("velmora")
