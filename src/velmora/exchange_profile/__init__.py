import logging

LOGGER = logging.getLogger("velmora.exchange_profile")
