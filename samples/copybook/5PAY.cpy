000100* Installment billing plan, segment 5PAY, 120 bytes.              5PAYCPY 
000200* Written by the agency billing system, one per policy.           5PAYCPY 
000300 01  INSTALLMENT-PLAN.                                            5PAYCPY 
000400     05  PAY-SEGMENT-HEADER.                                      5PAYCPY 
000500         10  PAY-SEG-CODE            PIC X(4).                    5PAYCPY 
000600         10  PAY-SEG-LENGTH          PIC 9(3).                    5PAYCPY 
000700         10  PAY-SEG-FORMAT          PIC X.                       5PAYCPY 
000800         10  PAY-SEG-VERSION         PIC X.                       5PAYCPY 
000900         10  PAY-SEG-RESERVED        PIC X.                       5PAYCPY 
001000         10  PAY-PROC-LEVEL          PIC X(2).                    5PAYCPY 
001100         10  PAY-ITERATION           PIC 9(4).                    5PAYCPY 
001200         10  PAY-REF-IDENTIFIER      PIC X(4).                    5PAYCPY 
001300         10  PAY-REF-PROC-LEVEL      PIC X(2).                    5PAYCPY 
001400         10  PAY-REF-ITERATION       PIC X(4).                    5PAYCPY 
001500         10  PAY-ACTION-FLAG         PIC X(3).                    5PAYCPY 
001600         10  PAY-SPARE               PIC X.                       5PAYCPY 
001700     05  PAY-PLAN-CODE               PIC X(2).                    5PAYCPY 
001800     05  PAY-INSTALLMENTS            PIC 9(2).                    5PAYCPY 
001900* Amounts are packed, two decimals.                               5PAYCPY 
002000     05  PAY-TOTAL-AMOUNT            PIC S9(5)V99 COMP-3.         5PAYCPY 
002100     05  PAY-SCHEDULE                OCCURS 4 TIMES.              5PAYCPY 
002200         10  PAY-DUE-DATE            PIC 9(8).                    5PAYCPY 
002300         10  PAY-DUE-AMOUNT          PIC S9(3)V99                 5PAYCPY 
002400-    COMP-3.                                                      5PAYCPY 
002500         10  PAY-PAID-FLAG           PIC X.                       5PAYCPY 
002600     05  PAY-METHOD                  PIC X.                       5PAYCPY 
002700         88  PAY-BY-CARD             VALUE 'C'.                   5PAYCPY 
002800         88  PAY-BY-BANK             VALUE 'B'.                   5PAYCPY 
002900     05  PAY-ACCOUNT                 PIC X(17).                   5PAYCPY 
003000     05  PAY-CARD REDEFINES PAY-ACCOUNT.                          5PAYCPY 
003100         10  PAY-CARD-TYPE           PIC X(2).                    5PAYCPY 
003200         10  PAY-CARD-NUMBER         PIC X(15).                   5PAYCPY 
003300     05  FILLER                      PIC X(16).                   5PAYCPY 
