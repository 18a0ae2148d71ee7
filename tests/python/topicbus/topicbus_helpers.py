"""C-level access for the topicbus tests: capsules of the module's exports
and of TopicSet's table, and the topic records and match steps they use."""
import ctypes

from capi_helpers import capsule_address


def word(obj, offset):
    return ctypes.c_void_p.from_address(id(obj) + offset).value


class MatchStep(ctypes.Structure):
    _fields_ = [("matched", ctypes.c_int32), ("part_a", ctypes.c_void_p), ("part_b", ctypes.c_void_p),
                ("text", ctypes.c_void_p), ("length", ctypes.c_size_t), ("next", ctypes.c_void_p)]


class Matcher:
    """c_match_topics and c_match_results_free, called through CFUNCTYPE: the
    interpreter lock is released for the call, so the matcher takes it
    itself for its pattern tests."""

    def __init__(self, capi):
        self.match = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(
            capsule_address(capi["c_match_topics"]))
        self.free = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(capsule_address(capi["c_match_results_free"]))

    def steps(self, template, topic):
        """[(matched, text or None)] of matching two Topic objects."""
        head = self.match(word(template, 24), word(topic, 24))
        out = []
        node = head
        while node:
            step = MatchStep.from_address(node)
            text = ctypes.string_at(step.text, step.length).decode() if step.text else None
            out.append((step.matched, text))
            node = step.next
        self.free(head)
        return out
