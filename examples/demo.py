"""A short tour of velmora's compiled core: the modules built so far."""
from velmora.base import lexhold


def main():
    print("interned-string pools:")
    for name in ("POOL", "INTRA_POOL"):
        pool = getattr(lexhold, name)
        ticker = pool.istr("600000.SH")
        print(f"  {name:<10} map at {pool.address:#x}, capacity {pool.capacity}, "
              f"interned {ticker!r} at {ticker.address:#x}")


if __name__ == "__main__":
    main()
