function ok = same_bits(a, b)
  % True when a and b have the same size and the same doubles, bit for bit.
  ok = isequal(size(a), size(b)) && isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
end
