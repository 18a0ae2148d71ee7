import pytest

from velmora.engine import topicbus


@pytest.fixture
def topic_set():
    return topicbus.TopicSet()
