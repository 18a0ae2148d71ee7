"""A class's C-level method table is published with its size, and a module
that binds the class refuses a table smaller than the one it was built
against: calling a slot the exporter lacks would read past its table."""
import pytest

from capi_helpers import table_size

# `pulvane.nimbel` binds `pulvane.orlet.Topic` with its table at import. The
# child swaps in a subclass of the same instance size (no new slots) whose
# `__vtable__` is the real table under its own type text, recording the given
# size, then imports the binding module.
BIND_WITH_RECORDED_SIZE = """
from capi_helpers import capsule_address, table_capsule, table_size
from pulvane import orlet

real = orlet.Topic
built_against = table_size(real)

class Topic(real):
    __slots__ = ()

recorded = {recorded}
Topic.__vtable__ = table_capsule(capsule_address(real.__dict__["__vtable__"]), "struct TopicVtable *",
                                 None if recorded is None else built_against + recorded)
orlet.Topic = Topic
try:
    import pulvane.nimbel
except ImportError as error:
    print("ImportError:", str(error).replace(str(built_against), "<built>"))
else:
    print("imported")
"""


@pytest.mark.parametrize("recorded, outcome", [
    (-8, "ImportError: pulvane.orlet.Topic C-level method table is smaller than expected, may indicate binary "
         "incompatibility. Expected at least <built> bytes from C header, got {got} from the capsule"),
    (None, "ImportError: pulvane.orlet.Topic C-level method table is smaller than expected, may indicate binary "
           "incompatibility. Expected at least <built> bytes from C header, got 0 from the capsule"),
    (0, "imported"),
    (64, "imported"),  # slots appended by a newer exporter are fine
], ids=["one-slot-short", "no-size", "same-size", "larger"])
def test_an_importer_refuses_a_table_smaller_than_it_was_built_against(fresh_python, recorded, outcome):
    from pulvane import orlet
    got = table_size(orlet.Topic) + (recorded or 0)
    proc = fresh_python(BIND_WITH_RECORDED_SIZE.format(recorded=recorded))
    assert proc.stdout.strip() == outcome.format(got=got)

