function ok = same_bits(a, b)
  % True when a and b have the same size, class and values, bit for bit
  % (doubles or singles).
  ok = isequal(size(a), size(b)) && strcmp(class(a), class(b));
  if ok && isa(a, 'single')
    ok = isequal(typecast(a(:), 'uint32'), typecast(b(:), 'uint32'));
  elseif ok
    ok = isequal(typecast(a(:), 'uint64'), typecast(b(:), 'uint64'));
  end
end
