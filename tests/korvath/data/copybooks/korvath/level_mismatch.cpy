      * Level numbers that match no open group: each item becomes a
      * member of the group whose level number lies below its own.
       01  R.
           05  G.
               10  A                PIC X(2).
           03  B                    PIC X(3).
           03  C                    PIC X(4).
       01  S.
           05  H.
               10  D                PIC X(2).
             07  E                  PIC X(3).
           05  F                    PIC X.
             04  K.
                 08  L              PIC X(2).
