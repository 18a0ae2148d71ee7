"""Minimal stand-in for the base package: only what velmora's modules bind."""
