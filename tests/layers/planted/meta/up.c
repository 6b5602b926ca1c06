/* A lower folder that reaches into a higher one: the layering check must
   report this reference. */
int planted_upward(void);
int planted_lower(void);
int planted_lower(void) { return planted_upward() + 1; }
