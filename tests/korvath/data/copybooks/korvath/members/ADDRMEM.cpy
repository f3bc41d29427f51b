      * Address member, prefixed by the caller; it copies its own
      * member in turn.
           05  :PFX:-ADDRESS.
               10  :PFX:-STREET     PIC X(30).
               COPY ZIPMEM.
