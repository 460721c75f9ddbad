import os

def rewrite_file(
    file_path: str | bytes | os.PathLike[str] | os.PathLike[bytes], content: bytes
) -> None: ...
