       01  REC.
           05  N                PIC 9.
           05  M                PIC 9.
           05  T OCCURS 1 TO 5 DEPENDING ON N.
               10  A            PIC X.
               10  B            PIC S9(4) COMP SYNC.
               10  U OCCURS 0 TO 3 DEPENDING ON M.
                   15  C        PIC S9(9) COMP-5 SYNC.
           05  Z                PIC X(2) VALUE 'PIC 9 COMP'.
               88  Z-ON         VALUE 'ON'.
       01  REC2 PIC N(3).
