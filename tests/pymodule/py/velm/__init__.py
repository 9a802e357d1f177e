"""The client package as the conversions see it: only its blob type."""


class blob:
    """Wraps the bytes of a blob result."""

    def __init__(self, data):
        self.data = data

    def __eq__(self, other):
        return type(other) is blob and type(other.data) is type(self.data) and other.data == self.data

    def __repr__(self):
        return "blob(%r)" % (self.data,)
