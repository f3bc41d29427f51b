               10  ZIP-CODE         PIC X(9).
               10  ZIP-CHECK        PIC S9(4) COMP.
