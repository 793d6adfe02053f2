import base64
import binascii
import random
import re

import numpy as np
import pandas as pd
import pytest

from Velmora.Core.Veilcode import TextEncryptor

FAILED = "Decrypt Failed! Data Might be Destroyed or Incorrect Key!"


# Independent reference of the cipher text format, written from the format alone.
def ref_encrypt(key, text):
    data = text.encode("utf-8")
    stream = (key * (len(data) // len(key) + 1)).encode("utf-8")[: len(data)]
    return base64.urlsafe_b64encode(len(text).to_bytes(2, "big") + bytes(a ^ b for a, b in zip(data, stream))).decode()


def ref_decrypt(key, cipher):
    raw = base64.urlsafe_b64decode(cipher.encode("utf-8"))
    payload = raw[2:]
    stream = (key * (len(payload) // len(key) + 1)).encode("utf-8")[: len(payload)]
    text = bytes(a ^ b for a, b in zip(payload, stream)).decode("utf-8")
    if len(text) != int.from_bytes(raw[:2], "big"):
        raise ValueError("Text Length Does Not Match!")
    return text


@pytest.fixture
def enc():
    return TextEncryptor("s3cret")


# ---- text cipher ------------------------------------------------------------------


@pytest.mark.parametrize(
    "key, text",
    [
        ("s3cret", "hello world"),
        ("s3cret", "信用风险评分"),
        ("k", "mixed 文字 and emoji 😀"),
        ("钥匙key", "abc"),  # non-ASCII key: all of its UTF-8 bytes enter the stream
        ("a much longer key than the text", "short"),
        ("k", ""),
    ],
)
def test_cipher_text_format_is_byte_exact(key, text):
    cipher = TextEncryptor(key).encrypt(text)
    assert cipher == ref_encrypt(key, text)
    raw = base64.urlsafe_b64decode(cipher)
    assert int.from_bytes(raw[:2], "big") == len(text)  # characters, not bytes
    assert len(raw) - 2 == len(text.encode("utf-8"))
    assert len(cipher) == 4 * -(-(2 + len(text.encode("utf-8"))) // 3)
    assert set(cipher) <= set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=")
    assert TextEncryptor(key).decrypt(cipher) == text


def test_empty_text_and_empty_cipher_text():
    assert {TextEncryptor(k).encrypt("") for k in ("a", "xyz", "钥")} == {"AAA="}
    assert TextEncryptor("a").decrypt("AAA=") == ""
    assert TextEncryptor("a").decrypt("") == ""


def test_deterministic_and_key_changes_only_the_payload(enc):
    a = base64.urlsafe_b64decode(enc.encrypt("account 12345"))
    assert enc.encrypt("account 12345") == enc.encrypt("account 12345")
    b = base64.urlsafe_b64decode(TextEncryptor("other").encrypt("account 12345"))
    assert a[:2] == b[:2] and a[2:] != b[2:]


def test_length_field_limit(enc):
    longest = "é" * 65535
    assert enc.decrypt(enc.encrypt(longest)) == longest
    with pytest.raises(OverflowError):
        enc.encrypt("a" * 65536)


@pytest.mark.parametrize(
    "key, text, error, message",
    [
        (None, "abc", TypeError, "object of type 'NoneType' has no len()"),
        ("", "abc", ZeroDivisionError, "integer division or modulo by zero"),
        ("", "", ZeroDivisionError, "integer division or modulo by zero"),
        ("k", 12, AttributeError, "'int' object has no attribute 'encode'"),
        (None, 12, AttributeError, "'int' object has no attribute 'encode'"),  # the text is read first
        (5, "abc", TypeError, "object of type 'int' has no len()"),
    ],
)
def test_encrypt_errors(key, text, error, message):
    with pytest.raises(error) as err:
        TextEncryptor(key).encrypt(text)
    assert str(err.value) == message


def test_decrypt_is_lenient_like_the_standard_decoder(enc):
    cipher = enc.encrypt("lenient decoding of the cipher text 中")
    spaced = " ".join(cipher[i : i + 5] for i in range(0, len(cipher), 5)) + "\n"
    classic = cipher.replace("-", "+").replace("_", "/")
    for variant in (spaced, classic):
        assert enc.decrypt(variant) == "lenient decoding of the cipher text 中"


@pytest.mark.parametrize(
    "mangle, context",
    [
        (lambda c: c.rstrip("="), binascii.Error),  # pads cut off
        (lambda c: c[:4] + c[8:], ValueError),  # a whole group of the payload dropped
        (lambda c: c[:13], binascii.Error),  # one data character past a whole group
    ],
)
def test_damaged_cipher_texts_fail_with_one_message(enc, mangle, context):
    cipher = enc.encrypt("damaged!")  # 10 bytes: two pad characters
    with pytest.raises(ValueError) as err:
        enc.decrypt(mangle(cipher))
    assert str(err.value) == FAILED
    assert isinstance(err.value.__context__, context) and err.value.__cause__ is None


@pytest.mark.parametrize("key", [None, "", 7])
def test_decrypt_with_an_unusable_key(key):
    cipher = TextEncryptor("k").encrypt("abc")
    with pytest.raises(ValueError, match="^Decrypt Failed!") as err:
        TextEncryptor(key).decrypt(cipher)
    assert isinstance(err.value.__context__, (TypeError, ZeroDivisionError))


@pytest.mark.parametrize("value", [None, 12, b"AAA="])
def test_decrypt_of_a_non_text(enc, value):
    with pytest.raises(ValueError) as err:
        enc.decrypt(value)
    assert str(err.value) == FAILED and isinstance(err.value.__context__, AttributeError)


def test_wrong_keys_are_caught_only_by_the_length_check():
    cipher = TextEncryptor("key-one").encrypt("plain ascii text")
    # Another ASCII key gives valid ASCII of the stored length: a wrong text, no error.
    wrong = TextEncryptor("key-two").decrypt(cipher)
    assert wrong != "plain ascii text" and len(wrong) == len("plain ascii text")
    # A non-ASCII key turns the bytes into invalid UTF-8 here.
    with pytest.raises(ValueError, match="^Decrypt Failed!") as err:
        TextEncryptor("\u00ff").decrypt(cipher)
    assert isinstance(err.value.__context__, UnicodeDecodeError)
    # Bytes that decode to another number of characters than stored.
    cipher = base64.urlsafe_b64encode(b"\x00\x02" + "é".encode()).decode()
    with pytest.raises(ValueError) as err:
        TextEncryptor("\x00").decrypt(cipher)
    assert str(err.value.__context__) == "Text Length Does Not Match!"


def test_decrypt_matches_the_reference_on_arbitrary_input():
    rng = random.Random(7)
    alphabet = "AQgw+/-_= \n!é中" + "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789" * 2
    for _ in range(600):
        key = rng.choice(["k", "ke", "密钥", "\x01"])
        cipher = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 14)))
        try:
            expected = ref_decrypt(key, cipher)
        except Exception as exc:  # noqa: BLE001 - any failure is the one ValueError
            with pytest.raises(ValueError) as err:
                TextEncryptor(key).decrypt(cipher)
            assert str(err.value) == FAILED
            assert type(err.value.__context__) is type(exc) and str(err.value.__context__) == str(exc)
        else:
            assert TextEncryptor(key).decrypt(cipher) == expected


def test_attributes_and_docstrings():
    enc = TextEncryptor()
    assert enc.key is None and enc.suffix == "_encrypted"
    enc.key, enc.suffix = "k2", "_x"  # read again by every call
    assert enc.encrypt("abc") == ref_encrypt("k2", "abc")
    enc = TextEncryptor("k", "_enc")
    assert (enc.key, enc.suffix) == ("k", "_enc")
    assert "NOT encryption" in TextEncryptor.__doc__
    for method in ("encrypt", "decrypt", "encrypt_dataframe", "decrypt_dataframe"):
        assert "not encryption" in " ".join(getattr(TextEncryptor, method).__doc__.split())


# ---- data frames ------------------------------------------------------------------


@pytest.fixture
def frame():
    # The text column holds None itself (pandas 3 would infer its str dtype, which holds NaN).
    return pd.DataFrame(
        {"id": [101, 102, 103, 101], "name": pd.Series(["Li Wei", None, "王芳", "Li Wei"], dtype=object, index=[7, 3, 9, 1]),
         "rate": [0.5, np.nan, 1.25, 0.5]},
        index=[7, 3, 9, 1],
    )


def texts(frame):
    """Every value as str() writes it, missing ones included, in the text columns of the frame library."""
    return frame.astype(object).map(str).astype(str)


def test_frame_round_trip(enc, frame):
    before = frame.copy()
    ciphered = enc.encrypt_dataframe(frame)
    assert list(ciphered.columns) == ["id_encrypted", "name_encrypted", "rate_encrypted"]
    assert list(ciphered.index) == [7, 3, 9, 1]
    expected = texts(frame).map(lambda v: ref_encrypt("s3cret", v))
    assert (ciphered.to_numpy() == expected.to_numpy()).all()
    back = enc.decrypt_dataframe(ciphered)
    pd.testing.assert_frame_equal(back, texts(frame))  # every value comes back as its text form
    assert back.loc[3, "name"] == "None" and back.loc[3, "rate"] == "nan" and back.loc[7, "id"] == "101"
    pd.testing.assert_frame_equal(frame, before)
    ciphered.iloc[0, 0] = "changed"
    pd.testing.assert_frame_equal(frame, before)


def test_equal_values_give_equal_cipher_texts(enc):
    ciphered = enc.encrypt_dataframe(pd.DataFrame({"a": ["x", "y", "x"], "b": ["x", "z", "y"]}))
    assert ciphered.iloc[0, 0] == ciphered.iloc[2, 0] == ciphered.iloc[0, 1]
    assert ciphered.iloc[1, 0] == ciphered.iloc[2, 1]


def test_suffix_comes_off_the_end_of_labels_only(enc):
    frame = pd.DataFrame({"score_encrypted_v2": ["1"], "plain": ["2"]})
    ciphered = enc.encrypt_dataframe(frame)
    assert list(ciphered.columns) == ["score_encrypted_v2_encrypted", "plain_encrypted"]
    assert list(enc.decrypt_dataframe(ciphered).columns) == ["score_encrypted_v2", "plain"]
    # Enciphered twice, deciphered once: one suffix comes off, the cells are the first cipher texts.
    twice = enc.encrypt_dataframe(ciphered)
    once = enc.decrypt_dataframe(twice)
    pd.testing.assert_frame_equal(once, ciphered)
    # A label without the suffix keeps its name.
    assert list(enc.decrypt_dataframe(pd.DataFrame({"raw": ["AAA="]})).columns) == ["raw"]


def test_empty_suffix_keeps_labels(frame):
    enc = TextEncryptor("k", suffix="")
    ciphered = enc.encrypt_dataframe(frame)
    assert list(ciphered.columns) == list(frame.columns)
    assert list(enc.decrypt_dataframe(ciphered).columns) == list(frame.columns)


def test_frames_without_rows_or_columns(enc, frame):
    ciphered = enc.encrypt_dataframe(frame.iloc[:0])
    assert ciphered.shape == (0, 3) and list(ciphered.columns) == ["id_encrypted", "name_encrypted", "rate_encrypted"]
    assert list(enc.decrypt_dataframe(ciphered).columns) == ["id", "name", "rate"]
    # No cell is ciphered, so the key is never needed.
    assert TextEncryptor(None).encrypt_dataframe(frame.iloc[:0]).shape == (0, 3)
    no_columns = pd.DataFrame(index=[1, 2])
    out = enc.encrypt_dataframe(no_columns)
    assert out is not no_columns and out.shape == (2, 0) and list(out.index) == [1, 2]


def test_repeated_labels(enc):
    frame = pd.DataFrame([[1, "a"], [2, "b"]], columns=["x", "x"])
    ciphered = enc.encrypt_dataframe(frame)
    assert list(ciphered.columns) == ["x_encrypted", "x_encrypted"]
    pd.testing.assert_frame_equal(enc.decrypt_dataframe(ciphered), frame.astype(str))


@pytest.mark.parametrize("labels, named", [([0, 1], "0 (int)"), (["a", 1.5], "1.5 (float)"), ([np.int64(3)], "3 (int)")])
def test_labels_that_are_not_texts(enc, labels, named):
    # The suffix has no text to extend: the label is named, no cell is quoted.
    frame = pd.DataFrame([["secret cell"] * len(labels)], columns=labels)
    before = frame.copy()
    with pytest.raises(TypeError, match=rf"^column label {re.escape(named)} is not a text") as err:
        enc.encrypt_dataframe(frame)
    assert "secret" not in str(err.value)
    pd.testing.assert_frame_equal(frame, before)
    with pytest.raises(AttributeError):
        enc.decrypt_dataframe(pd.DataFrame({0: [enc.encrypt("a")]}))
    # A suffix that is not a text keeps the interpreter's own error.
    with pytest.raises(TypeError, match="can only concatenate str"):
        TextEncryptor("k", suffix=None).encrypt_dataframe(pd.DataFrame({"a": ["x"]}))


@pytest.mark.parametrize(
    "key, error",
    [(None, TypeError), ("", ZeroDivisionError)],
)
def test_frame_encrypt_key_errors(frame, key, error):
    before = frame.copy()
    with pytest.raises(error):
        TextEncryptor(key).encrypt_dataframe(frame)
    pd.testing.assert_frame_equal(frame, before)


def test_decrypting_a_column_never_enciphered_fails(enc, frame):
    ciphered = enc.encrypt_dataframe(frame)
    ciphered["extra"] = [1, 2, 3, 4]
    before = ciphered.copy()
    with pytest.raises(ValueError) as err:
        enc.decrypt_dataframe(ciphered)
    assert str(err.value) == FAILED
    pd.testing.assert_frame_equal(ciphered, before)


def test_subclass_methods_are_used_for_every_cell(frame):
    class Tagged(TextEncryptor):
        def encrypt(self, text):
            return "<" + super().encrypt(text) + ">"

        def decrypt(self, encrypted_text):
            return super().decrypt(encrypted_text[1:-1])

    enc = Tagged("k")
    ciphered = enc.encrypt_dataframe(frame)
    assert all(v.startswith("<") and v.endswith(">") for v in ciphered.to_numpy().ravel())
    pd.testing.assert_frame_equal(enc.decrypt_dataframe(ciphered), texts(frame))


class OwnEncrypt(TextEncryptor):
    """Cells go through the instance's own encrypt, one by one."""

    def encrypt(self, text):
        return super().encrypt(text)


@pytest.mark.parametrize(
    "values, dtype, text",
    [
        (["a", None], object, "None"),
        (["a", np.nan], None, "nan"),  # pandas 3 infers its str dtype, whose missing cells hold NaN
        ([1.5, np.nan], None, "nan"),
        (["2020-01-02", None], "datetime64[ns]", "NaT"),
        ([1, None], "Int64", "<NA>"),
        (["a", None], "category", "nan"),
    ],
    ids=["object", "text", "float", "datetime", "nullable-int", "category"],
)
@pytest.mark.parametrize("cls", [TextEncryptor, OwnEncrypt], ids=["", "subclass"])
def test_missing_cells_take_their_text_form(values, dtype, text, cls):
    # Missing values are enciphered as the text str() gives them, as in an object column.
    enc = cls("k")
    frame = pd.DataFrame({"c": pd.Series(values, dtype=dtype, index=[4, 2])})
    before = frame.copy()
    first = frame["c"].astype(str).iloc[0]
    ciphered = enc.encrypt_dataframe(frame)
    assert ciphered["c_encrypted"].tolist() == [ref_encrypt("k", first), ref_encrypt("k", text)]
    assert enc.decrypt_dataframe(ciphered)["c"].tolist() == [first, text]
    pd.testing.assert_frame_equal(frame, before)


def test_long_columns_match_cell_by_cell():
    rng = np.random.default_rng(11)
    words = np.array(["", "a", "Zhang San", "张三", "x" * 300, "😀 emoji", "tab\tand\nnewline"], dtype=object)
    frame = pd.DataFrame({"w": rng.choice(words, 9_000), "n": rng.integers(-(10**6), 10**6, 9_000)})
    enc = TextEncryptor("ключ")
    ciphered = enc.encrypt_dataframe(frame)
    for col in ("w", "n"):
        expected = [ref_encrypt("ключ", v) for v in frame[col].astype(str)]
        assert ciphered[col + "_encrypted"].tolist() == expected
    pd.testing.assert_frame_equal(enc.decrypt_dataframe(ciphered), frame.astype(str))


def test_failing_cell_deep_in_a_long_column(enc):
    texts = ["ok"] * 6_000
    texts[5_000] = "y" * 65_536
    with pytest.raises(OverflowError):
        enc.encrypt_dataframe(pd.DataFrame({"t": texts}))
    ciphered = enc.encrypt_dataframe(pd.DataFrame({"t": ["ok"] * 6_000}))
    ciphered.iloc[5_000, 0] = ciphered.iloc[5_000, 0].rstrip("=")
    with pytest.raises(ValueError) as err:
        enc.decrypt_dataframe(ciphered)
    assert str(err.value) == FAILED and isinstance(err.value.__context__, binascii.Error)
    ciphered.iloc[5_000, 0] = None
    with pytest.raises(ValueError, match="^Decrypt Failed!"):
        enc.decrypt_dataframe(ciphered)
