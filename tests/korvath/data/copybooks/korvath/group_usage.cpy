      * Premium record of a policy: amounts packed by group, counters
      * binary by group, signed display figures with a separate sign,
      * and entry points for the rating exits.
       01  PREMIUM-RECORD.
           05  PR-POLICY-NO            PIC X(10).
           05  PR-AMOUNTS              USAGE IS COMP-3.
               10  PR-GROSS            PIC S9(9)V99.
               10  PR-NET              PIC S9(9)V99.
               10  PR-TAXES.
                   15  PR-TAX-STATE    PIC S9(5)V99.
                   15  PR-TAX-CITY     PIC S9(5)V99.
               10  PR-RATE-TEXT        PIC X(6) DISPLAY.
               10  PR-FEE              PIC S9(3) BINARY.
           05  PR-COUNTERS             COMP.
               10  PR-RISKS            PIC S9(4).
               10  PR-CLAIMS           PIC 9(9).
               10  PR-YEARS            PIC S9(18).
           05  PR-SIGNED               SIGN IS LEADING SEPARATE.
               10  PR-ADJUST           PIC S9(5).
               10  PR-CREDIT           PIC S9(3)V9.
               10  PR-PLAIN            PIC 9(3).
               10  PR-OWN-SIGN         PIC S9(3) SIGN TRAILING.
           05  PR-TABLE                COMPUTATIONAL-3 OCCURS 4 TIMES.
               10  PR-QUARTER          PIC S9(7)V99.
               10  PR-QUARTER-CODE     PIC X(2) USAGE DISPLAY.
           05  PR-EXITS.
               10  PR-RATE-EXIT        USAGE PROCEDURE-POINTER.
               10  PR-DATA-PTR         USAGE POINTER.
           05  PR-N                    PIC 9(2).
           05  PR-NOTES                PIC X(8)
                   OCCURS 1 TO 5 TIMES depending on pr-n.
