"""A pass-through spy for the tests that check which keyword arguments one module function hands to another."""


def record_calls(monkeypatch, owner, name):
    """Replaces `owner.name` by a function that records the keyword arguments of each call and then calls the
    original; returns the list the calls are recorded in."""
    calls = []
    real = getattr(owner, name)

    def recorder(**kw):
        calls.append(kw)
        return real(**kw)

    monkeypatch.setattr(owner, name, recorder)
    return calls
