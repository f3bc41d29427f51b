      * Binary, floating and COMP-X items of every size.
       01  USAGE-SIZES.
           05  BL                   BINARY-LONG.
           05  BS                   BINARY-SHORT.
           05  BD                   BINARY-DOUBLE.
           05  BC                   BINARY-CHAR.
           05  BLU                  BINARY-LONG UNSIGNED.
           05  FL                   FLOAT-LONG.
           05  FS                   FLOAT-SHORT.
           05  X1                   PIC 9 COMP-X.
           05  X2                   PIC 9(3) COMP-X.
           05  X3                   PIC 9(5) COMP-X.
           05  X4                   PIC 9(8) COMP-X.
           05  X5                   PIC 9(10) COMP-X.
           05  X8                   PIC 9(18) COMP-X.
           05  XX                   PIC X(3) COMP-X.
           05  B18                  PIC S9(18) BINARY.
