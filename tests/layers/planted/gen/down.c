/* A higher folder that uses a lower one, as every folder may, yet without
   including a header of it. */
int planted_lower(void);
int planted_upward(void);
int planted_downward(void);
int planted_upward(void) { return 1; }
int planted_downward(void) { return planted_lower(); }
