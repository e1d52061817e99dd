function [x, n, sigma, lambda] = reference_auto(y, sigma)
  % The automatic weight of the host-free core on y (sigma NaN: estimated),
  % through the reference_solve tool on one thread: the result, the count,
  % the noise level and the weight of axis 1; with no tolerance, the
  % stopping rule of a call that gives none.
  tool = getenv('TVPROX_REFERENCE');
  in = [tempname() '.in'];
  out = [tempname() '.out'];
  fid = fopen(in, 'wb');
  fwrite(fid, [ndims(y), size(y), sigma, NaN, 500, NaN, NaN, y(:).'], 'double');
  fclose(fid);
  status = system(sprintf('OMP_NUM_THREADS=1 "%s" auto "%s" "%s"', tool, in, out));
  if status ~= 0
    error('reference_auto:failed', 'reference_solve failed with status %d', status);
  end
  fid = fopen(out, 'rb');
  v = fread(fid, Inf, 'double');
  fclose(fid);
  delete(in);
  delete(out);
  n = v(1);
  sigma = v(2);
  lambda = v(3);
  x = reshape(v(4:end), size(y));
end
