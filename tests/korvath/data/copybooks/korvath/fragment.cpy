      * A commarea fragment with no 01 record: its items make one
      * record as long as all of them.
           05  CA-FUNCTION          PIC X(6).
           05  CA-KEYS.
               10  CA-POLICY        PIC X(10).
               10  CA-SEQ           PIC 9(4) COMP.
           05  CA-AREA              PIC X(300).
           05  CA-RETURN            PIC S9(4) COMP.
