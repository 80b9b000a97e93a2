/* Guest code as a compiler leaves it, for calls that run to a return address. */
int sum_to(int n) {
  int sum = 0;
  for (int i = 1; i <= n; ++i) sum += i;
  return sum;
}
